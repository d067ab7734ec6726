/* The bytes of bundle's files. */
#include "bundle.part0.def"
