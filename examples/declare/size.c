/*
 * Returns logo's size in bytes; sizeof needs the bound from logo.h.
 */
#include "logo.h"

unsigned long logo_bytes(void);

unsigned long logo_bytes(void) { return (unsigned long)sizeof logo; }
