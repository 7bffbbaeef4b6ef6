# The checking build that scripts/test and scripts/fuzz share: clang with
# AddressSanitizer, UndefinedBehaviorSanitizer and warnings as errors, the
# fuzz harnesses built as libFuzzer programs.  Sourced, not run.
check_build=build-check
check_flags=(-DOMBRIX_SANITIZE=ON -DOMBRIX_FUZZ=ON -DOMBRIX_WERROR=ON -DOMBRIX_BENCH=OFF)
