/* An empty set compiles, and holds nothing. */
#include <stdio.h>

#include "nothing.h"

int main(void) {
    if (nothing_COUNT != 0 || nothing_at(0) != 0 || nothing_find("") != 0 || nothing_find("x") != 0) {
        printf("the empty set holds something\n");
        return 1;
    }
    printf("empty\n");
    return 0;
}
