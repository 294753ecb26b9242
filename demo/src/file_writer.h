/* Writing one output file whole, with the system's reason when it fails. */
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace ppdemo {

/* Opens path for writing, lets write fill it and closes it. 0 when written,
 * else the errno of the step that failed. */
int write_file(const std::string &path, const std::function<void(std::FILE *)> &write);

} // namespace ppdemo
