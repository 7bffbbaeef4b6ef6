# Compile flags of the small-matrix routines.  Their results are fixed to the
# last bit, so floating-point contraction (fused multiply-add) and any
# value-changing optimisation are switched off for these sources only.
file(GLOB_RECURSE _smallMatrixSources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set_source_files_properties(${_smallMatrixSources} PROPERTIES
  COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math;-fno-unsafe-math-optimizations")
