/*
 * Program entry: passes the arguments to run_main and returns its result as the exit status.
 */
#include "main/cli.h"

int main(int argc, char** argv) { return velmo::run_main(argc, argv); }
