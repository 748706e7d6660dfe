/*
 * Hands the command line to the shell and returns its exit code.
 */
#include "shell/shell.hpp"

int main(int argc, char** argv) { return zelk_shell::run(argc, argv); }
