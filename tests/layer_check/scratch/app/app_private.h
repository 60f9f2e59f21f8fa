/* Shared with the app's test, which subtracts it from scratch_lib()'s result. */
#define APP_PRIVATE 1
