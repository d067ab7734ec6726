/* The one definition of logo, for the Make and Meson builds (arrgen_embed
 * ... DECLARE CONST writes its own, the same): the declaration, then the
 * bytes, made const where they are defined, so that they sit in read-only
 * memory (in flash on a microcontroller).
 *
 * The bytes come from C23's #embed where this is C and the compiler has it
 * (Clang 19 and later, GCC 15 and later in C23), reading logo.bytes: a copy
 * of logo.bin that changes only when its bytes do, so that a touched but
 * unchanged logo.bin recompiles nothing. Elsewhere they are arrgen's text,
 * logo.inc. The test nests, since a preprocessor without __has_embed cannot
 * read it in one #if; C++ is left out because Clang 19 gives it the bytes as
 * signed values, which an unsigned char array refuses.
 *
 * The text is left as it is: its one "unsigned" reads "const unsigned"
 * while it is included. That is legal in a file that includes no standard
 * header; clang's warnings about a keyword's macro, and about #embed as an
 * extension before C23, are silenced for these lines alone. */
#include "logo.h"
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define unsigned const unsigned
#if defined(__has_embed)
#if __has_embed("logo.bytes") && !defined(__cplusplus) && (defined(__clang__) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L))
#define ARRGEN_EMBED_BYTES 1
#endif
#endif
#if defined(ARRGEN_EMBED_BYTES)
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc23-extensions"
#endif
unsigned char logo[] = {
#embed "logo.bytes" if_empty(0)
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#else
#include "logo.inc"
#endif
#undef unsigned
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
