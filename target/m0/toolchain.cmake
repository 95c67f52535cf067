# Cross-compiling for the robot's Cortex-M0 (no FPU) with Debian's arm-none-eabi
# GCC and newlib nano; doubles run in libgcc's soft-float routines.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-gcc-ar CACHE FILEPATH "archiver that keeps LTO symbols")
set(CMAKE_RANLIB arm-none-eabi-gcc-ranlib CACHE FILEPATH "ranlib that keeps LTO symbols")
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# The compiler check links no start-up code, so it builds a library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ZY_M0_CPU_FLAGS "-mcpu=cortex-m0 -mthumb -mfloat-abi=soft")
# -g, in every build type and at the link too (link-time optimisation writes the
# line tables there): the emulated core's coverage and cycles by source line
# read them. Debug information leaves the machine code as it is.
set(CMAKE_CXX_FLAGS_INIT
    "${ZY_M0_CPU_FLAGS} -g -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${ZY_M0_CPU_FLAGS} -g")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-g -specs=nano.specs -specs=nosys.specs -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
