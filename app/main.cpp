// Sorrelvane: hold Alt+Space anywhere, speak, release.
#include "app/startup.h"

int main() { return sorrelvane::run_sorrelvane({}); }
