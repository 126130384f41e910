/*
 * A small program with a loop, a switch and early returns; main returns 2, since clamp cuts 4 down
 * to its upper bound.
 */
#include <stdio.h>

static int clamp(int v, int lo, int hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

int main(void) {
    for (int i = 0; i < 3; i++) {
        switch (i) { case 0: puts("zero"); break; default: puts("more"); }
    }
    return clamp(4, 0, 2);
}
