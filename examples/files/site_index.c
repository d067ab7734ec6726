/* The table of the site: its paths, and where each file's bytes are. */
#include "site.index.def"
