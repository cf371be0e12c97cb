#include <cstdio>

int main() {
    std::fputs("Kiv cannot open a window yet\n", stderr);
    return 1;
}
