/*
 * Hands out the shared_blob array and stores its length through size.
 */
#include "shared_blob.h"
const unsigned char* shared_data(unsigned long* size) {
    *size = shared_blob_SIZE;
    return shared_blob;
}
