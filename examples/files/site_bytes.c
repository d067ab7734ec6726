/* The bytes of the site's files. */
#include "site.part0.def"
