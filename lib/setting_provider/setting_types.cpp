/*
 * Moves values between a structure in memory and a cJSON object as descriptors direct, with
 * validate, save, load and reset functions for each setting type gathered in one table. Calls
 * enter through the setting_provider_internal functions, which pick the row by setting->type, add
 * the descriptor's offset to the enclosing structure and pass on the field. Union and struct
 * functions call back into them for what they contain, so nesting is recursion. A failed load is
 * answered by a reset, which puts the default into both JSON and field, and the result tells the
 * caller that the JSON was changed. Descriptor mistakes meet rova_check; bad data gives false or a
 * failure result.
 */
#include "setting_types_internal.h"

#include <cstring>
#include <vector>

namespace {

constexpr const char* Tag = SettingProviderTag;

// Only struct and union settings may go unnamed (see actions_of), so a log line that can meet an
// unnamed one comes through here.
const char* printable_name(const SettingProviderSetting* setting) {
    return setting->name ? setting->name : "<anonymous>";
}

// The cast is unchecked: setting->type chooses the functions, so setting->interface must point to
// the structure that belongs to that type.
template <typename Interface> const Interface* interface_of(const SettingProviderSetting* setting) {
    return static_cast<const Interface*>(setting->interface);
}

// The field must really hold a T. Enums, whose size varies from one descriptor to the next, go
// through enum_read and enum_write instead.
template <typename T> T& value_at(void* field) {
    return *static_cast<T*>(field);
}

template <typename T> const T& value_at(const void* field) {
    return *static_cast<const T*>(field);
}

// ---- member writing

bool same_kind(const cJSON* a, const cJSON* b) {
    // cJSON has separate type bits for true and false, so without this line a bool going from true
    // to false would count as another kind and lose its place in the file.
    if(cJSON_IsBool(a)) return cJSON_IsBool(b);
    // The low byte is the kind; the bits above it are cJSON's flags for references and constant
    // keys, which say nothing about the value.
    return (a->type & 0xFF) == (b->type & 0xFF);
}

// Loops because cJSON deletes one match per call, while a parsed file may repeat a key.
void delete_members(cJSON* object, const char* name) {
    while(cJSON_GetObjectItemCaseSensitive(object, name)) {
        cJSON_DeleteItemFromObjectCaseSensitive(object, name);
    }
}

// Any member of that name goes; the item is appended.
void put_appended(cJSON* object, const char* name, cJSON* item) {
    // Lookups return the first match, so an older member left in place would hide the appended
    // one.
    delete_members(object, name);
    cJSON_AddItemToObject(object, name, item);
}

// A member of the same kind is changed where it stands, so a rewritten file
// keeps its order.
void put_scalar(cJSON* object, const char* name, cJSON* item) {
    // Takes ownership of `item`. With {"volume":70,"name":"A","volume":1} a new 50 gives
    // {"volume":50,"name":"A"}; had the first volume been the text "70", the kinds would differ
    // and the result would be {"name":"A","volume":50}.
    cJSON* existing = cJSON_GetObjectItemCaseSensitive(object, name);
    if(!existing || !same_kind(existing, item)) {
        put_appended(object, name, item);
        return;
    }
    // `existing` is the first match, so repeats can only follow it. The next pointer is read
    // before the delete frees the node that holds it.
    for(cJSON* other = existing->next; other;) {
        cJSON* next = other->next;
        if(other->string && strcmp(other->string, name) == 0) cJSON_Delete(cJSON_DetachItemViaPointer(object, other));
        other = next;
    }
    // cJSON frees the old item, puts the new one in its position and gives it the key.
    cJSON_ReplaceItemInObjectCaseSensitive(object, name, item);
}

// Moves every member of `source` into `object`, replacing same names.
void merge_members(cJSON* object, cJSON* source) {
    while(source->child) {
        // Taking the first child each time keeps the members in their order, and the loop ends
        // once `source` is empty.
        cJSON* item = cJSON_DetachItemViaPointer(source, source->child);
        // The item is already off `source`, so its key stays readable while the same-named members
        // of `object` go; cJSON copies the key before it releases the old one.
        put_appended(object, item->string, item);
    }
    cJSON_Delete(source);
}

// A named container's own object (a fresh one replacing the member), or the
// containing object itself for an unnamed one.
cJSON* fresh_container(cJSON* object, const SettingProviderSetting* setting) {
    if(!setting->name) return object;
    // Attached while still empty, so the object owns it from the start and a reset that fills it
    // has nothing to free.
    cJSON* container = cJSON_CreateObject();
    put_appended(object, setting->name, container);
    return container;
}

// The offset counts from the directly enclosing structure, not from the root: a struct at offset
// 40 with a member at offset 4 puts that member at byte 44 of the root, added up over two levels
// of calls.
void* field_of(void* structure, const SettingProviderSetting* setting) {
    return static_cast<uint8_t*>(structure) + setting->field_offset;
}

const void* field_of(const void* structure, const SettingProviderSetting* setting) {
    return static_cast<const uint8_t*>(structure) + setting->field_offset;
}

// ---- Bool

bool bool_validate(const SettingProviderSetting*, const void*) {
    return true;
}

bool bool_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    put_scalar(object, setting->name, cJSON_CreateBool(value_at<bool>(field)));
    return true;
}

SettingLoadResult bool_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, setting->name);
    // cJSON's type tests answer false for a null item, so a missing member and one of the wrong
    // kind take the same path. The int, float, string, custom and enum loads rely on this too.
    if(!cJSON_IsBool(item)) {
        ROVA_LOG_W(Tag, "Failed to load \"%s\" as bool.", setting->name);
        return SettingLoadResultFailure;
    }
    value_at<bool>(field) = cJSON_IsTrue(item);
    return SettingLoadResultOk;
}

void bool_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = interface_of<SettingProviderBoolInterface>(setting);
    // The callback wins over default_value when both are set, and it is asked anew at each reset.
    const bool value =
        interface->default_value_callback ? interface->default_value_callback() : interface->default_value;
    ROVA_LOG_T(Tag, "Loading default for \"%s\" bool: \"%s\"...", setting->name, value ? "true" : "false");
    put_scalar(object, setting->name, cJSON_CreateBool(value));
    // A null field means that only the JSON gets the default; setting_provider_internal_reset
    // passes null on when it was given no structure.
    if(field) value_at<bool>(field) = value;
}

// ---- Int

bool int_is_valid(const SettingProviderSetting* setting, int value) {
    const auto* interface = interface_of<SettingProviderIntInterface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, value);
}

bool int_validate(const SettingProviderSetting* setting, const void* field) {
    return int_is_valid(setting, value_at<int>(field));
}

bool int_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    const int value = value_at<int>(field);
    // Checked before the object is touched, so a refused value leaves the member as it was.
    if(!int_is_valid(setting, value)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" int save attempt with value: \"%d\".", setting->name, value);
        return false;
    }
    put_scalar(object, setting->name, cJSON_CreateNumber(value));
    return true;
}

SettingLoadResult int_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, setting->name);
    if(!cJSON_IsNumber(item)) {
        ROVA_LOG_W(Tag, "Failed to load \"%s\" as int.", setting->name);
        return SettingLoadResultFailure;
    }
    // valueint is cJSON's own conversion of the number: the fraction is dropped and anything
    // beyond the range of int is clamped to its limit. The callback judges the converted value,
    // the same one that is stored.
    if(!int_is_valid(setting, item->valueint)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" int value: \"%d\".", setting->name, item->valueint);
        return SettingLoadResultFailure;
    }
    value_at<int>(field) = item->valueint;
    return SettingLoadResultOk;
}

void int_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const int value = interface_of<SettingProviderIntInterface>(setting)->default_value;
    // The default has to pass the setting's own check. Otherwise the reset would write a number
    // that the next load refuses and resets once more.
    rova_check(int_is_valid(setting, value));
    ROVA_LOG_T(Tag, "Loading default for \"%s\" int: \"%d\"...", setting->name, value);
    put_scalar(object, setting->name, cJSON_CreateNumber(value));
    if(field) value_at<int>(field) = value;
}

// ---- Float

bool float_is_valid(const SettingProviderSetting* setting, float value) {
    const auto* interface = interface_of<SettingProviderFloatInterface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, value);
}

bool float_validate(const SettingProviderSetting* setting, const void* field) {
    return float_is_valid(setting, value_at<float>(field));
}

bool float_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    const float value = value_at<float>(field);
    if(!float_is_valid(setting, value)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" float save attempt with value: \"%.2f\".", setting->name, double(value));
        return false;
    }
    put_scalar(object, setting->name, cJSON_CreateNumber(value));
    return true;
}

SettingLoadResult float_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, setting->name);
    if(!cJSON_IsNumber(item)) {
        ROVA_LOG_W(Tag, "Failed to load \"%s\" as float.", setting->name);
        return SettingLoadResultFailure;
    }
    // Narrowed before the check, so the callback sees exactly the value the field will hold and
    // not the double from the file.
    const float value = float(item->valuedouble);
    if(!float_is_valid(setting, value)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" float value: \"%.2f\".", setting->name, double(value));
        return SettingLoadResultFailure;
    }
    value_at<float>(field) = value;
    return SettingLoadResultOk;
}

void float_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const float value = interface_of<SettingProviderFloatInterface>(setting)->default_value;
    rova_check(float_is_valid(setting, value));
    ROVA_LOG_T(Tag, "Loading default for \"%s\" float: \"%.2f\"...", setting->name, double(value));
    put_scalar(object, setting->name, cJSON_CreateNumber(value));
    if(field) value_at<float>(field) = value;
}

// ---- String

// Also refuses a field whose text is not terminated within its size.
bool string_is_valid(const SettingProviderSetting* setting, const char* value, size_t length) {
    const auto* interface = interface_of<SettingProviderStringInterface>(setting);
    // max_size counts the terminator: "Desk" has length 4 and needs a max_size of at least 5. This
    // test comes first so that the callback is never handed text that runs on past the field.
    if(length >= interface->max_size) return false;
    return !interface->is_valid_callback || interface->is_valid_callback(setting, value);
}

bool string_validate(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderStringInterface>(setting);
    const char* value = static_cast<const char*>(field);
    // Bounded by the field's size: without a terminator strnlen returns max_size itself, which
    // string_is_valid refuses.
    return string_is_valid(setting, value, strnlen(value, interface->max_size));
}

bool string_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderStringInterface>(setting);
    const char* value = static_cast<const char*>(field);
    const size_t length = strnlen(value, interface->max_size);
    if(!string_is_valid(setting, value, length)) {
        // The precision keeps the log inside the field, since a refused value may have no
        // terminator.
        ROVA_LOG_W(Tag, "Invalid \"%s\" string save attempt with value: \"%.*s\".", setting->name, int(length), value);
        return false;
    }
    // Can be read as an ordinary C string from here on: a length below max_size means that a
    // terminator was found.
    put_scalar(object, setting->name, cJSON_CreateString(value));
    return true;
}

SettingLoadResult string_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, setting->name);
    if(!cJSON_IsString(item)) {
        ROVA_LOG_W(Tag, "Failed to load \"%s\" as string.", setting->name);
        return SettingLoadResultFailure;
    }
    const size_t length = strlen(item->valuestring);
    if(!string_is_valid(setting, item->valuestring, length)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" string value: \"%s\".", setting->name, item->valuestring);
        return SettingLoadResultFailure;
    }
    // The length is below max_size, so the text and its terminator fit. Bytes of the field after
    // the terminator keep what they held.
    memcpy(field, item->valuestring, length + 1);
    return SettingLoadResultOk;
}

void string_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const char* value = interface_of<SettingProviderStringInterface>(setting)->default_value;
    rova_check(value);
    const size_t length = strlen(value);
    // Covers the size as well as the callback, which is what lets the copy below go without a
    // bound of its own.
    rova_check(string_is_valid(setting, value, length));
    ROVA_LOG_T(Tag, "Loading default for \"%s\" string: \"%s\"...", setting->name, value);
    put_scalar(object, setting->name, cJSON_CreateString(value));
    if(field) memcpy(field, value, length + 1);
}

// ---- Custom

bool custom_validate(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, field);
}

// The value's text, or false when the callback refuses.
bool custom_serialize(const SettingProviderSetting* setting, const void* value, RovaString* text) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    rova_check(interface->serialize_callback);
    return interface->serialize_callback(setting, value, text);
}

bool custom_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    RovaString* text = rova_string_alloc();
    // The short circuit keeps an invalid value away from the serializer. `text` is freed below on
    // both outcomes, and put_scalar gets a string that cJSON has copied.
    const bool valid = custom_validate(setting, field) && custom_serialize(setting, field, text);
    if(valid) {
        put_scalar(object, setting->name, cJSON_CreateString(rova_string_get_cstr(text)));
    } else {
        ROVA_LOG_W(Tag, "Invalid \"%s\" custom value save attempt.", setting->name);
    }
    rova_string_free(text);
    return valid;
}

// The callback writes into the field itself, so a refused text may leave it partly filled. That is
// settled one level up: setting_provider_internal_load answers the failure with custom_reset,
// which copies the default over it.
SettingLoadResult custom_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    rova_check(interface->deserialize_callback);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, setting->name);
    if(!cJSON_IsString(item)) {
        ROVA_LOG_W(Tag, "Failed to load \"%s\" as custom.", setting->name);
        return SettingLoadResultFailure;
    }
    // A value the service would refuse to save is no better than a refused
    // text: either way the default takes its place.
    if(!interface->deserialize_callback(setting, item->valuestring, field) || !custom_validate(setting, field)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" custom value.", setting->name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

void custom_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    // Exactly one source for the default: both set, or neither, fails the check.
    rova_check((interface->default_value == nullptr) != (interface->default_value_callback == nullptr));
    rova_check(interface->default_value_size != 0);
    // Built in a buffer of its own because `field` may be null, and so that the text in the JSON
    // and the bytes in the field come from the same value even when a callback makes it.
    std::vector<uint8_t> value(interface->default_value_size);
    if(interface->default_value) {
        memcpy(value.data(), interface->default_value, value.size());
    } else {
        interface->default_value_callback(value.data());
    }
    rova_check(custom_validate(setting, value.data()));
    RovaString* text = rova_string_alloc();
    rova_check(custom_serialize(setting, value.data(), text));
    ROVA_LOG_T(Tag, "Loading default for \"%s\" custom: \"%s\"...", setting->name, rova_string_get_cstr(text));
    put_scalar(object, setting->name, cJSON_CreateString(rova_string_get_cstr(text)));
    rova_string_free(text);
    // Copies default_value_size bytes, so that size must match the type of the field.
    if(field) memcpy(field, value.data(), value.size());
}

// ---- Enum

const SettingProviderEnumInterface* enum_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderEnumInterface>(setting);
    rova_check(interface->type_size >= 1 && interface->type_size <= 4);
    rova_check(interface->string_map || interface->string_map_length == 0);
    return interface;
}

// Little-endian, zero-extended: the field's layout does not depend on the
// machine's byte order.
uint32_t enum_read(const void* field, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(field);
    uint32_t value = 0;
    // Runs from the last byte to the first; testing before the decrement lets an unsigned index
    // end at 0. The bytes 02 01 with size 2 give 1, then (1 << 8) | 2 = 258.
    for(size_t i = size; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

void enum_write(void* field, size_t size, uint32_t value) {
    auto* bytes = static_cast<uint8_t*>(field);
    // The reverse of enum_read: 258 with size 2 writes 02, then 258 >> 8 = 01. Bytes beyond `size`
    // are left alone, as they belong to the neighbouring member.
    for(size_t i = 0; i < size; i++)
        bytes[i] = uint8_t(value >> (8 * i));
}

bool enum_in_range(const SettingProviderEnumInterface* interface, uint32_t value) {
    // The length is tested for being positive first, because the cast would turn a negative one
    // into a huge bound. A one-byte field holding -1 reads as 255 and is refused by a shorter map.
    return interface->string_map_length > 0 && value < uint32_t(interface->string_map_length);
}

const char* enum_name(const SettingProviderEnumInterface* interface, uint32_t value) {
    const char* name = interface->string_map[value];
    // The map may have no gaps: each index below string_map_length needs a name. Callers check the
    // range before they come here.
    rova_check(name);
    return name;
}

bool enum_validate(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderEnumInterface>(setting);
    // Answers false for a bad size where enum_interface would fail a check, so validation gets a
    // plain refusal.
    if(interface->type_size < 1 || interface->type_size > 4) return false;
    return enum_in_range(interface, enum_read(field, interface->type_size));
}

bool enum_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    const auto* interface = enum_interface(setting);
    const uint32_t value = enum_read(field, interface->type_size);
    if(!enum_in_range(interface, value)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" enum save attempt with value: \"%d\".", setting->name, int(value));
        return false;
    }
    put_scalar(object, setting->name, cJSON_CreateString(enum_name(interface, value)));
    return true;
}

SettingLoadResult enum_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = enum_interface(setting);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, setting->name);
    if(!cJSON_IsString(item)) {
        ROVA_LOG_W(Tag, "Failed to load \"%s\" as enum.", setting->name);
        return SettingLoadResultFailure;
    }
    // The index of the name is the value that is stored. The comparison is case-sensitive, and of
    // two equal names the first wins.
    for(int index = 0; index < interface->string_map_length; index++) {
        if(strcmp(enum_name(interface, uint32_t(index)), item->valuestring) == 0) {
            enum_write(field, interface->type_size, uint32_t(index));
            return SettingLoadResultOk;
        }
    }
    ROVA_LOG_W(Tag, "Invalid \"%s\" enum value: \"%s\".", setting->name, item->valuestring);
    return SettingLoadResultFailure;
}

void enum_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = enum_interface(setting);
    rova_check(interface->default_value);
    // default_value points to bytes laid out like the field, so it is read with the same size,
    // then held to the same range as a stored value.
    const uint32_t value = enum_read(interface->default_value, interface->type_size);
    rova_check(enum_in_range(interface, value));
    const char* name = enum_name(interface, value);
    ROVA_LOG_T(Tag, "Loading default for \"%s\" enum: \"%s\"...", setting->name, name);
    put_scalar(object, setting->name, cJSON_CreateString(name));
    if(field) enum_write(field, interface->type_size, value);
}

// ---- Union

const SettingProviderUnionInterface* union_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderUnionInterface>(setting);
    // inner_settings is indexed by the tag's value, so it must have an entry for each name in the
    // tag's string_map, in the same order.
    rova_check(interface->inner_settings && interface->tag_setting);
    const SettingProviderSetting* tag = interface->tag_setting;
    rova_check(tag->type == SettingProviderSettingTypeEnum && tag->interface && tag->name);
    // Called for its checks alone. union_load and union_reset go straight to the enum functions,
    // past the dispatch that would look at the tag's descriptor.
    enum_interface(tag);
    return interface;
}

size_t union_tag_size(const SettingProviderUnionInterface* interface) {
    return interface_of<SettingProviderEnumInterface>(interface->tag_setting)->type_size;
}

uint32_t union_tag(const SettingProviderUnionInterface* interface, const void* field) {
    // Reads whatever the field holds, in range or not; callers must have had the tag validated or
    // saved before using the result as an index.
    return enum_read(field_of(field, interface->tag_setting), union_tag_size(interface));
}

bool union_validate(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = union_interface(setting);
    // Must come first: an out-of-range tag would index past the end of inner_settings in the next
    // line.
    if(!setting_provider_internal_validate(interface->tag_setting, field)) return false;
    return setting_provider_internal_validate(&interface->inner_settings[union_tag(interface, field)], field);
}

bool union_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    const auto* interface = union_interface(setting);
    // Filled apart from `object` even when the union is unnamed, so a failure in the tag or in the
    // inner setting leaves the containing object untouched.
    cJSON* container = cJSON_CreateObject();
    // The tag's own save refuses a tag out of range, before it indexes.
    if(!setting_provider_internal_save(interface->tag_setting, container, field) ||
       !setting_provider_internal_save(&interface->inner_settings[union_tag(interface, field)], container, field)) {
        cJSON_Delete(container);
        return false;
    }
    if(setting->name) {
        put_appended(object, setting->name, container);
    } else {
        // Unnamed: the tag and the inner members become members of the containing object,
        // replacing those of the same name.
        merge_members(object, container);
    }
    return true;
}

SettingLoadResult union_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = union_interface(setting);
    cJSON* source = object;
    if(setting->name) {
        source = cJSON_GetObjectItemCaseSensitive(object, setting->name);
        if(!cJSON_IsObject(source)) {
            ROVA_LOG_W(Tag, "Failed to load \"%s\" as union.", setting->name);
            return SettingLoadResultFailure;
        }
    }
    // Four bytes is the largest type_size that enum_interface allows. The tag is read here first,
    // so a bad one is refused before the field has been touched.
    uint8_t tag_bytes[4] = {};
    // Without a usable tag there is no telling which inner setting applies, so the whole union
    // falls back to its default. A bad inner value under a good tag keeps the tag, and only the
    // inner part is repaired.
    if(enum_load(source, interface->tag_setting, tag_bytes) != SettingLoadResultOk) return SettingLoadResultFailure;
    const uint32_t tag = enum_read(tag_bytes, union_tag_size(interface));
    const bool changed = setting_provider_internal_load(&interface->inner_settings[tag], source, field);
    // Written after the inner setting, so that nothing the inner load or reset puts into the field
    // can replace the tag.
    enum_write(field_of(field, interface->tag_setting), union_tag_size(interface), tag);
    return changed ? SettingLoadResultFallback : SettingLoadResultOk;
}

void union_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = union_interface(setting);
    ROVA_LOG_T(Tag, "Loading default for \"%s\" union...", printable_name(setting));
    cJSON* container = fresh_container(object, setting);
    uint8_t tag_bytes[4] = {};
    // Goes to a local first: the default tag must be known to choose the inner setting even when
    // `field` is null and only the JSON is being filled.
    enum_reset(container, interface->tag_setting, tag_bytes);
    const uint32_t tag = enum_read(tag_bytes, union_tag_size(interface));
    setting_provider_internal_reset(&interface->inner_settings[tag], container, field);
    if(field) enum_write(field_of(field, interface->tag_setting), union_tag_size(interface), tag);
}

// ---- Struct

const SettingProviderStructInterface* struct_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderStructInterface>(setting);
    // A struct without members is allowed; a null array with a count above 0 is not.
    rova_check(interface->inner_settings || interface->inner_settings_count == 0);
    return interface;
}

bool struct_accepts(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = struct_interface(setting);
    // The callback gets the whole struct, so it can hold members against each other, which a
    // member's own check cannot do.
    return !interface->is_valid_callback || interface->is_valid_callback(setting, field);
}

bool struct_validate(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = struct_interface(setting);
    // Members first, so by the time the struct's callback runs each of them has passed its own
    // check.
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        if(!setting_provider_internal_validate(&interface->inner_settings[i], field)) return false;
    }
    return struct_accepts(setting, field);
}

bool struct_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    const auto* interface = struct_interface(setting);
    // Here the struct's callback runs before the members are checked, unlike in struct_validate,
    // so it must cope with members that are out of range. Each member's save then does its own
    // check.
    if(!struct_accepts(setting, field)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" struct save attempt.", printable_name(setting));
        return false;
    }
    // An unnamed struct writes straight into the containing object: a failed
    // save is thrown away whole by whoever started it.
    cJSON* container = setting->name ? cJSON_CreateObject() : object;
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        if(!setting_provider_internal_save(&interface->inner_settings[i], container, field)) {
            // A named container is not attached yet and has no other owner. For an unnamed struct
            // `container` is the caller's object and must not be freed here.
            if(setting->name) cJSON_Delete(container);
            return false;
        }
    }
    if(setting->name) put_appended(object, setting->name, container);
    return true;
}

SettingLoadResult struct_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = struct_interface(setting);
    cJSON* source = object;
    if(setting->name) {
        source = cJSON_GetObjectItemCaseSensitive(object, setting->name);
        if(!cJSON_IsObject(source)) {
            ROVA_LOG_W(Tag, "Failed to load \"%s\" as struct.", setting->name);
            return SettingLoadResultFailure;
        }
    }
    bool changed = false;
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        // The |= does not short-circuit: each member has to be loaded even after an earlier one
        // was repaired, or the rest of the field would stay unset.
        changed |= setting_provider_internal_load(&interface->inner_settings[i], source, field);
    }
    // Asked once the members are in place, repaired ones included. A refusal here costs the whole
    // struct: the caller resets it, and members that had loaded well get their defaults too.
    if(!struct_accepts(setting, field)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" struct value.", printable_name(setting));
        return SettingLoadResultFailure;
    }
    return changed ? SettingLoadResultFallback : SettingLoadResultOk;
}

void struct_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = struct_interface(setting);
    ROVA_LOG_T(Tag, "Loading default for \"%s\" struct...", printable_name(setting));
    // A named struct starts from an empty object, which drops members no descriptor mentions. An
    // unnamed one overwrites only its own members in the containing object.
    cJSON* container = fresh_container(object, setting);
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        setting_provider_internal_reset(&interface->inner_settings[i], container, field);
    }
}

// ---- Raw

bool raw_validate(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, field);
}

bool raw_save(cJSON* object, const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    rova_check(interface->serialize_callback);
    cJSON* container = cJSON_CreateObject();
    // The callback fills a container that is not attached yet, so a refusal halfway leaves
    // `object` as it was.
    if(!raw_validate(setting, field) || !interface->serialize_callback(setting, field, container)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" raw value save attempt.", setting->name);
        cJSON_Delete(container);
        return false;
    }
    put_appended(object, setting->name, container);
    return true;
}

SettingLoadResult raw_load(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    rova_check(interface->deserialize_callback);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, setting->name);
    // Only absence is refused here. Whatever kind of JSON the member is goes to the callback,
    // which has to check that itself, although raw_save writes an object.
    if(!item) {
        ROVA_LOG_W(Tag, "Failed to load \"%s\" as raw.", setting->name);
        return SettingLoadResultFailure;
    }
    if(!interface->deserialize_callback(setting, item, field) || !raw_validate(setting, field)) {
        ROVA_LOG_W(Tag, "Invalid \"%s\" raw value.", setting->name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

void raw_reset(cJSON* object, const SettingProviderSetting* setting, void* field) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    rova_check(interface->serialize_callback && interface->default_value && interface->default_value_size != 0);
    rova_check(raw_validate(setting, interface->default_value));
    cJSON* container = cJSON_CreateObject();
    // The default goes through the same callback as a saved value, so it must be one that the
    // callback accepts.
    rova_check(interface->serialize_callback(setting, interface->default_value, container));
    ROVA_LOG_T(Tag, "Loading default for \"%s\" raw...", setting->name);
    put_appended(object, setting->name, container);
    // A plain byte copy: pointers inside the default would be shared with the field, not
    // duplicated.
    if(field) memcpy(field, interface->default_value, interface->default_value_size);
}

const SettingTypeActions& actions_of(const SettingProviderSetting* setting) {
    // The range check on the type guards the table index below. As the entry functions all come
    // here first, the per-type functions can use `interface` without a null test.
    rova_check(setting && setting->interface && setting->type < SettingProviderSettingTypesCount);
    // The other types look their member up by name. A struct or union without one works on the
    // containing object directly.
    rova_check(setting->name || setting->type == SettingProviderSettingTypeStruct ||
               setting->type == SettingProviderSettingTypeUnion);
    return setting_type_actions[setting->type];
}

} // namespace

// actions_of indexes by setting->type, so the rows must stand in the order of the type's numeric
// values. A row left out at the end would still compile and be filled with null pointers.
const std::array<SettingTypeActions, SettingProviderSettingTypesCount> setting_type_actions = {{
    {bool_validate, bool_save, bool_load, bool_reset},
    {int_validate, int_save, int_load, int_reset},
    {float_validate, float_save, float_load, float_reset},
    {string_validate, string_save, string_load, string_reset},
    {custom_validate, custom_save, custom_load, custom_reset},
    {enum_validate, enum_save, enum_load, enum_reset},
    {union_validate, union_save, union_load, union_reset},
    {struct_validate, struct_save, struct_load, struct_reset},
    {raw_validate, raw_save, raw_load, raw_reset},
}};

bool setting_provider_internal_validate(const SettingProviderSetting* setting, const void* structure) {
    const SettingTypeActions& actions = actions_of(setting);
    rova_check(structure);
    return actions.validate(setting, field_of(structure, setting));
}

bool setting_provider_internal_save(const SettingProviderSetting* setting, cJSON* object, const void* structure) {
    const SettingTypeActions& actions = actions_of(setting);
    rova_check(object && structure);
    return actions.save(object, setting, field_of(structure, setting));
}

// Returns true when `object` was changed and the file is due for rewriting, not when the load
// succeeded: either way the field ends up filled. A fallback was already repaired further down, so
// only an outright failure needs the reset.
bool setting_provider_internal_load(const SettingProviderSetting* setting, cJSON* object, void* structure) {
    const SettingTypeActions& actions = actions_of(setting);
    rova_check(object && structure);
    void* field = field_of(structure, setting);
    switch(actions.load(object, setting, field)) {
    case SettingLoadResultOk:
        return false;
    case SettingLoadResultFallback:
        return true;
    case SettingLoadResultFailure:
        break;
    }
    // Runs on the same object and field as the failed load, overwriting what it left and putting
    // the default into the JSON as well.
    actions.reset(object, setting, field);
    return true;
}

// `structure` may be null, which gives defaults for the JSON alone. The null is passed on as it
// is, since adding an offset would make it look like a real field.
void setting_provider_internal_reset(const SettingProviderSetting* setting, cJSON* object, void* structure) {
    const SettingTypeActions& actions = actions_of(setting);
    rova_check(object);
    actions.reset(object, setting, structure ? field_of(structure, setting) : nullptr);
}
