/*
 * Hands out the object_blob array and stores its length through size.
 */
#include "object_blob.h"
const unsigned char* object_data(unsigned long* size) {
    *size = object_blob_SIZE;
    return object_blob;
}
