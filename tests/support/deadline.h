// A case that blocks past its deadline says the step it was in, and everything the suite has
// started is ended with it: a hang leaves a report, and no process behind.
//   CASE_DEADLINE_SECONDS  a case's (100 unless set; 0: none)
//   RUN_DEADLINE_SECONDS   the whole run's, for a suite that runs as one test (none unless set)
#pragma once

#include <string>

// What the case does now, said before each call that can block.
void Step(const std::string& What);
