// Placeholder launcher; the real window comes with the launcher work.
#include <windows.h>
int main() { return 0; }
