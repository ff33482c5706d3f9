// A small program served as a program update in tests: it says what it is.

#include <cstdio>

int main()
{
    std::puts("brenvik update payload");
    return 0;
}
