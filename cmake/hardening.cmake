# The hardening flags distributions build every C and C++ program with:
# stack protection, fortified libc calls where optimising, control-flow
# protection on x86-64, a position-independent executable, and relocations
# resolved at start and then made read only. A packager's own flags
# (dpkg-buildflags, passed as CXXFLAGS and LDFLAGS) come first and win where
# they say the same, so nothing is redefined.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

# Windows probes every large stack frame by itself, and mingw-w64's g++ 12
# fails on -fstack-clash-protection with its unwind tables.
set(stack_flags -fstack-protector-strong)
if(NOT WIN32)
	list(APPEND stack_flags -fstack-clash-protection)
endif()
foreach(flag IN LISTS stack_flags)
	string(MAKE_C_IDENTIFIER "PLOVARIK_HAS${flag}" supported)
	check_cxx_compiler_flag(${flag} ${supported})
	if(${supported})
		add_compile_options(${flag})
	endif()
endforeach()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
	check_cxx_compiler_flag(-fcf-protection PLOVARIK_HAS_CF_PROTECTION)
	if(PLOVARIK_HAS_CF_PROTECTION)
		add_compile_options(-fcf-protection)
	endif()
endif()

# Fortified calls need optimisation, so only the optimised configurations
# get them (not Debug, nor None, which adds no flags at all), and the
# sanitizers replace those calls with their own. Level 3 where the compiler and C library have it.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE|-fsanitize")
	set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=3")
	check_cxx_source_compiles([[
		#include <cstdio>
		#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
		#error no fortify level 3
		#endif
		int main() { return 0; }
	]] PLOVARIK_HAS_FORTIFY_3)
	unset(CMAKE_REQUIRED_FLAGS)
	if(PLOVARIK_HAS_FORTIFY_3)
		set(level 3)
	else()
		set(level 2)
	endif()
	add_compile_definitions(
	        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=${level}>)
endif()

check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(WIN32)
	# A PE image: loaded anywhere (64-bit addresses included), its data not
	# executable. mingw-w64 has the stack protector's and the fortified
	# calls' runtime in libssp, which glibc has built in.
	add_link_options(LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va)
	link_libraries(ssp)
else()
	add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
