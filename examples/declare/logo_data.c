/* The one definition of logo, for the Make and Meson builds (arrgen_embed
 * ... DECLARE writes its own): the declaration, then arrgen's text. */
#include "logo.h"
#include "logo.inc"
