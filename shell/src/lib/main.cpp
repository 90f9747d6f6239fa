/*
 * Hands the whole process to run(), which never returns to main.
 */
#include "lib/run.hpp"

int main() {
  vantorix::app::run();
}
