// The global "localStorage" of a JS app: string keys to string values, one
// JSON file per app id on the user partition, read on first use and written
// whole after every change.
#include "js_runner_internal.h"

#include "storage_api/storage_handles.h"

#include <cjson/cJSON.h>

#include <map>

// Keeps a script's key and value strings in a sorted map in memory and mirrors them to a JSON
// file. The script object carries a raw pointer to the store, which the app owns, and each method
// first checks that it was called on that very object. Methods that need the old contents load the
// file before they touch the map, and those that change the map write the whole file again before
// they return. A failed write reaches the script as an exception, while an unreadable file is
// renamed and replaced by an empty store.
#define TAG "JsLocalStorage"

namespace {

constexpr const char* Directory = "/ext/apps_data/jsrunner";
constexpr int FormatVersion = 1;

struct LocalStorage {
    std::string filename;
    // Set only after a good read. After any other outcome the next load reads the file again and
    // finds what the previous one saved.
    bool loaded = false;
    // Sorted by the bytes of the key, which fixes the order that key(index) sees: after setting
    // "b" and then "a", key(0) is "a".
    std::map<std::string, std::string> dict;
};

// Deleting the root frees the whole tree, so pointers to items inside it are borrowed and must not
// outlive the handle.
struct JsonFree {
    void operator()(cJSON* json) const {
        cJSON_Delete(json);
    }
};
using JsonHandle = std::unique_ptr<cJSON, JsonFree>;

// Missing stands for any failure to open the file. Only Damaged leads to the file being renamed.
enum class ReadOutcome { Loaded, Missing, Empty, Damaged };

// Fills the map only after every check has passed, so a Damaged result adds no entries from the
// file.
ReadOutcome read_file(LocalStorage& store) {
    StorageRecord storage;
    // Declared before the file handle so that it is destroyed after it.
    StorageFileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), store.filename.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        ROVA_LOG_W(TAG, "Failed to open file: \"%s\".", store.filename.c_str());
        return ReadOutcome::Missing;
    }
    const uint64_t size = storage_file_size(file.get());
    if(size == 0) return ReadOutcome::Empty;
    std::string text(size, '\0');
    if(storage_file_read(file.get(), text.data(), size) != size) {
        ROVA_LOG_W(TAG, "Failed to read file: \"%s\".", store.filename.c_str());
        return ReadOutcome::Damaged;
    }
    JsonHandle root(cJSON_ParseWithLength(text.data(), text.size()));
    // Also covers text that does not parse: the root is then null, which cJSON does not count as
    // an object. The checks on version and data below handle a missing member the same way.
    if(!cJSON_IsObject(root.get())) return ReadOutcome::Damaged;
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root.get(), "format_version");
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root.get(), "data");
    if(!cJSON_IsNumber(version) || int(version->valuedouble) != FormatVersion) {
        ROVA_LOG_W(TAG, "Wrong version (\"%s\").", store.filename.c_str());
        return ReadOutcome::Damaged;
    }
    if(!cJSON_IsObject(data)) return ReadOutcome::Damaged;
    // Values that are not strings are skipped: a data object of {"a":"1","b":2} loads only "a",
    // and the next save writes only "a".
    for(const cJSON* item = data->child; item; item = item->next)
        if(item->string && cJSON_IsString(item)) store.dict[item->string] = item->valuestring;
    return ReadOutcome::Loaded;
}

// A file that cannot be read stays, under another name, for its owner to
// recover; the store starts empty beside it.
void set_aside(const LocalStorage& store) {
    const std::string bad = store.filename + ".bad";
    StorageRecord storage;
    // Clears the name for the rename, so at most one set-aside file is kept per store, the latest.
    storage_common_remove(storage.get(), bad.c_str());
    if(storage_common_rename(storage.get(), store.filename.c_str(), bad.c_str()) == FSE_OK)
        ROVA_LOG_E(TAG, "Unreadable store set aside as \"%s\".", bad.c_str());
    else
        ROVA_LOG_E(TAG, "Unreadable store \"%s\" could not be set aside.", store.filename.c_str());
}

// Builds {"format_version":1,"data":{"a":"1"}} for a store with one entry; read_file expects this
// same shape.
std::string serialize(const LocalStorage& store) {
    JsonHandle root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "format_version", FormatVersion);
    cJSON* data = cJSON_AddObjectToObject(root.get(), "data");
    for(const auto& [key, value] : store.dict)
        cJSON_AddStringToObject(data, key.c_str(), value.c_str());
    char* text = cJSON_Print(root.get());
    std::string result = text ? text : "";
    cJSON_free(text);
    return result;
}

// Written to a temporary file first and moved over the store only when
// whole, so a full partition leaves the old data as it was.
bool save(const LocalStorage& store) {
    StorageRecord storage;
    if(!storage_simply_mkpath(storage.get(), Directory)) {
        ROVA_LOG_E(TAG, "Failed to make path: \"%s\".", Directory);
        return false;
    }
    const std::string temporary = store.filename + ".tmp";
    const std::string text = serialize(store);
    {
        // The inner scope ends the handle's life before the file is renamed below.
        StorageFileHandle file(storage_file_alloc(storage.get()));
        if(!storage_file_open(file.get(), temporary.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            ROVA_LOG_E(TAG, "Failed to open file for writing: \"%s\".", temporary.c_str());
            return false;
        }
        const bool written = storage_file_write(file.get(), text.data(), text.size()) == text.size();
        // Closed even after a short write, and its result counts too, since an error may show up
        // only when the file is closed.
        const bool closed = storage_file_close(file.get());
        if(!written || !closed) {
            ROVA_LOG_E(TAG, "Failed to write file: \"%s\".", temporary.c_str());
            // The handle is let go before the file under it is removed.
            file.reset();
            storage_common_remove(storage.get(), temporary.c_str());
            return false;
        }
    }
    if(storage_common_rename(storage.get(), temporary.c_str(), store.filename.c_str()) != FSE_OK) {
        ROVA_LOG_E(TAG, "Failed to write file: \"%s\".", store.filename.c_str());
        storage_common_remove(storage.get(), temporary.c_str());
        return false;
    }
    return true;
}

// Called before each use of the old contents; once a read has succeeded it returns at once. A
// failed save here is only logged, so a plain getItem does not throw because the partition cannot
// be written.
void load(LocalStorage& store) {
    if(store.loaded) return;
    const ReadOutcome outcome = read_file(store);
    if(outcome == ReadOutcome::Loaded) {
        store.loaded = true;
        return;
    }
    if(outcome == ReadOutcome::Damaged) {
        // Earlier calls may have left entries in memory while the file was not yet loaded; they go
        // too, so that the store really starts empty.
        store.dict.clear();
        set_aside(store);
    }
    // Missing, empty or set aside: the file now holds what is in memory.
    save(store);
}

// Returns nullptr with an exception pending, so callers must return at once. A method taken off
// the object, as in const g = localStorage.getItem; g("a"), fails here.
LocalStorage* store_of(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Value> data = info.Data();
    v8::Local<v8::Value> self = info.This();
    // The object the methods were made for is their data's holder.
    v8::Local<v8::Object> holder = data.As<v8::Object>();
    if(!self->IsObject() || !self->StrictEquals(holder)) {
        js_throw_type_error(isolate, "Invalid \"this\" value");
        return nullptr;
    }
    return static_cast<LocalStorage*>(holder->GetAlignedPointerFromInternalField(0));
}

// Converts as the script would, so 5 becomes "5" and null becomes "null". An object's toString is
// script: it may throw, which gives nullopt with the exception pending, or call the store itself,
// so callers convert before they look into the map.
std::optional<std::string> text_argument(const v8::FunctionCallbackInfo<v8::Value>& info, int index) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::String> text;
    if(!info[index]->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return std::nullopt;
    return js_string_to_std_string(isolate, text);
}

bool require_arguments(const v8::FunctionCallbackInfo<v8::Value>& info, int count) {
    if(info.Length() >= count) return true;
    js_throw_type_error(info.GetIsolate(),
                        count == 1 ? "At least 1 arguments required" : "At least 2 arguments required");
    return false;
}

// The change in memory is not rolled back when the write fails.
void save_or_throw(const v8::FunctionCallbackInfo<v8::Value>& info, const LocalStorage& store) {
    if(!save(store)) js_throw_error(info.GetIsolate(), "Local storage database cannot be saved");
}

void key_method(const v8::FunctionCallbackInfo<v8::Value>& info) {
    LocalStorage* store = store_of(info);
    if(!store || !require_arguments(info, 1)) return;
    load(*store);
    info.GetReturnValue().SetNull();
    const auto index = js_value_to_integer(info.GetIsolate()->GetCurrentContext(), info[0]);
    // With two entries, key(1) gives the second, while key(2) and key(-1) keep the null set above.
    if(!index || *index < 0 || size_t(*index) >= store->dict.size()) return;
    auto at = store->dict.begin();
    std::advance(at, *index);
    info.GetReturnValue().Set(js_utf8_string(info.GetIsolate(), at->first));
}

void get_item(const v8::FunctionCallbackInfo<v8::Value>& info) {
    LocalStorage* store = store_of(info);
    if(!store || !require_arguments(info, 1)) return;
    const auto key = text_argument(info, 0);
    if(!key) return;
    load(*store);
    auto found = store->dict.find(*key);
    if(found == store->dict.end())
        info.GetReturnValue().SetNull();
    else
        info.GetReturnValue().Set(js_utf8_string(info.GetIsolate(), found->second));
}

void set_item(const v8::FunctionCallbackInfo<v8::Value>& info) {
    LocalStorage* store = store_of(info);
    if(!store || !require_arguments(info, 2)) return;
    const auto key = text_argument(info, 0);
    if(!key) return;
    const auto value = text_argument(info, 1);
    if(!value) return;
    // Without the load, the save below would write a file holding just this key and lose the
    // stored ones.
    load(*store);
    store->dict[*key] = *value;
    save_or_throw(info, *store);
}

void remove_item(const v8::FunctionCallbackInfo<v8::Value>& info) {
    LocalStorage* store = store_of(info);
    if(!store || !require_arguments(info, 1)) return;
    const auto key = text_argument(info, 0);
    if(!key) return;
    // Loaded first for the same reason as in set_item: the save writes the whole map, not the one
    // change.
    load(*store);
    store->dict.erase(*key);
    save_or_throw(info, *store);
}

void clear(const v8::FunctionCallbackInfo<v8::Value>& info) {
    LocalStorage* store = store_of(info);
    if(!store) return;
    // No load is needed, as the old contents are dropped anyway. If the file was never read, the
    // next load reads back the empty store written here.
    store->dict.clear();
    save_or_throw(info, *store);
}

void length_getter(const v8::FunctionCallbackInfo<v8::Value>& info) {
    LocalStorage* store = store_of(info);
    if(!store) return;
    load(*store);
    info.GetReturnValue().Set(double(store->dict.size()));
}

} // namespace

// Touches no file; reading waits for the first method that needs the data. Only the methods reach
// the store: a plain localStorage.x = 1 sets an ordinary property and saves nothing.
void js_setup_local_storage(v8::Local<v8::Context> context) {
    JsRunnerApp& app = js_runner_current_app(TAG);
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(isolate);
    // The slot for the store pointer has to be reserved on the template before an instance is
    // made.
    shape->SetInternalFieldCount(1);
    v8::Local<v8::Object> object = shape->NewInstance(context).ToLocalChecked();

    // The app owns the store: the object cannot outlive the app's isolate.
    auto store = std::make_shared<LocalStorage>();
    // App id "demo" gives /ext/apps_data/jsrunner/demo.localstorage.json; the temporary and
    // set-aside names add .tmp and .bad to that.
    store->filename = std::string(Directory) + "/" + app.app_id + ".localstorage.json";
    object->SetAlignedPointerInInternalField(0, store.get());
    // This reference keeps the store alive; the object holds only the bare pointer, so it must
    // stay for as long as scripts can reach the object.
    app.local_storage = store;

    // The object is passed as the data of its own accessor and methods, which is what store_of
    // compares "this" with.
    js_set_property_getset(object, "length", length_getter, nullptr, object);
    js_set_method(object, "key", key_method, object);
    js_set_method(object, "getItem", get_item, object);
    js_set_method(object, "setItem", set_item, object);
    js_set_method(object, "removeItem", remove_item, object);
    js_set_method(object, "clear", clear, object);
    js_set_property(context->Global(), "localStorage", object);
}
