/* The table of bundle: each file's path, bytes and size. */
#include "bundle.index.def"
