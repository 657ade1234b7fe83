#include <cstdio>

int main() {
    std::puts("tarrowin-knock");
    return 0;
}
