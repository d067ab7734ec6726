/* The one definition of logo: logo.def, which arrgen-declare writes beside
 * logo.h, defines it const and aligned, from C23's #embed where the compiler
 * has it and from arrgen's text elsewhere. */
#include "logo.def"
