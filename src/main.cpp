/*
 * Hands the process's arguments to the shell's run and exits with its status.
 */
#include "shell/program.hpp"

int main(int argc, char** argv) { return zolvar::shell::run(argc, argv); }
