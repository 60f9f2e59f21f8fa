/* Must stay equal to APP_PRIVATE, or app_test.c exits with a nonzero status. */
#define LIB_PRIVATE 1
