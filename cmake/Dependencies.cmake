# Outside libraries, each behind one imported target.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
add_library(qtr::libusb ALIAS PkgConfig::LIBUSB)

pkg_check_modules(NETSNMP REQUIRED IMPORTED_TARGET netsnmp)
add_library(qtr::netsnmp ALIAS PkgConfig::NETSNMP)
