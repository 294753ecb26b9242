/* The run's summary as one JSON object, for scripts: the options it ran
 * with, the counts, the figures and every check. */
#pragma once

#include <string>

#include "options.h"
#include "report.h"

namespace ppdemo {

/* 0 when written, else the errno of the step that failed. */
int write_json_report(const std::string &path, const Options &options, const RunReport &report);

} // namespace ppdemo
