/*
 * Prints the embedded message's size and checksum.
 */
#include <stdio.h>

#include "message.h"

/* FNV-1a, 32 bits: enough to see that the bytes arrived. */
static unsigned long Checksum(const unsigned char* bytes, unsigned long size) {
    unsigned long hash = 2166136261UL;
    unsigned long i;
    /* The mask drops bits above 32 where unsigned long has 64, so the hash is the same on either
       width. */
    for (i = 0; i < size; ++i) hash = ((hash ^ bytes[i]) * 16777619UL) & 0xFFFFFFFFUL;
    return hash;
}

int main(void) {
    printf("message.txt: %lu bytes, FNV-1a 0x%08lX\n", (unsigned long)message_SIZE,
           Checksum(message, (unsigned long)message_SIZE));
    return 0;
}
