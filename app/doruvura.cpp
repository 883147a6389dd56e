// The program entry.
#include "app/Unit1.h"

int main() { return RunProgram(); }
