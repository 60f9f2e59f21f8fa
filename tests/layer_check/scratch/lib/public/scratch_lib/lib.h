/* Public entry to the library; lib.c defines it, returning 1. */
int scratch_lib(void);
