# Debian's hardening flags (what dpkg-buildflags gives with hardening=+all) for
# Sorrelvane's own code, so that the package is hardened however it is built.
# _FORTIFY_SOURCE needs optimisation: a Debug build goes without it. Under a
# sanitizer, which checks the same calls itself, there are none.
if(NOT SORRELVANE_SANITIZER_FLAGS)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
