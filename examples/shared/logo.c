/* The one source file that includes the generated header: it defines the
 * array, and a size the other files can read. */
#include "logo.h"

const unsigned long logo_size = logo_SIZE;
