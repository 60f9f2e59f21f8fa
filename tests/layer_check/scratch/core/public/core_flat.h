/* Sits directly in public, so bare.c includes it without a folder prefix. */
#define CORE_FLAT 1
