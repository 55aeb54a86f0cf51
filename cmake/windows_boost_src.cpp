// Boost.JSON and Boost.URL compiled into the Windows build, which has no
// prebuilt Boost libraries: each library's single-file source, once.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
