// Process entry: takes no options and reads nothing but what is compiled in.

#include "app/program.hpp"

int main() { return varnel::run_program({}); }
