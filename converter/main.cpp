/*
 * Hands the arguments to movra_main and returns its status.
 */
#include "movra.h"

int main(int argc, char** argv) { return movra_main(argc, argv); }
