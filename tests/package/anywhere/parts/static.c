/*
 * Hands out the static_blob array and stores its length through size.
 */
#include "static_blob.h"
const unsigned char* static_data(unsigned long* size) {
    *size = static_blob_SIZE;
    return static_blob;
}
