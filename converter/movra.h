#pragma once

// The converter's whole run; returns the exit status.
int movra_main(int argc, char** argv);
