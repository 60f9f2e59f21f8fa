# The example JS apps of the factory contents, installed as packages under
# "/ext/user_assets".
foreach(file counter/appmeta/manifest.json counter/scripts/main.js json_value/appmeta/manifest.json
             json_value/scripts/main.js)
  set(output ${OVRELTA_FACTORY_DIR}/ext/user_assets/${file})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${assets_dir}/js_apps/${file} ${output}
    DEPENDS ${assets_dir}/js_apps/${file}
    COMMENT "Copying the example JS app file ${file}")
  list(APPEND assets_outputs ${output})
endforeach()
