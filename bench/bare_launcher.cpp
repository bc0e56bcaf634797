// The limit a launcher can reach: start the program, wait for its end, start it again, with
// no lookup at all. bare_launcher PATH
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char* Argv[] = {argv[1], nullptr};
  for (;;) {
    pid_t Child;
    if (posix_spawn(&Child, argv[1], nullptr, nullptr, Argv, environ) != 0) return 1;
    while (waitpid(Child, nullptr, 0) != Child) {
    }
  }
}
