/* The one definition of logo, for the Make and Meson builds (arrgen_embed
 * ... DECLARE CONST writes its own): the declaration, then arrgen's text,
 * made const where it is defined, so that it sits in read-only memory (in
 * flash on a microcontroller). arrgen's text is left as it is: its one
 * "unsigned" reads "const unsigned" while it is included. That is legal in a
 * file that includes no standard header; clang's warning about a keyword's
 * macro is silenced for these lines alone. */
#include "logo.h"
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define unsigned const unsigned
#include "logo.inc"
#undef unsigned
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
