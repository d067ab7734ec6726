/* The one definition of logo, for the Make and Meson builds (arrgen_embed
 * ... DECLARE CONST writes its own): logo.def, which arrgen-declare writes
 * beside logo.h, declares logo and defines it const, so that its bytes sit
 * in read-only memory (in flash on a microcontroller), from C23's #embed
 * where the compiler has it and from arrgen's text elsewhere. */
#include "logo.def"
