// A small program of its own; its built file is embedded into embed_test.
#include <cstdio>

int main() {
    std::puts("embedded sample");
    return 0;
}
