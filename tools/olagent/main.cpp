// Stub: replaced by olagent.
#include <cstdio>
int main() { std::puts("olagent: not built yet"); return 0; }
