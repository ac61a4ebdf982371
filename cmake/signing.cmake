# Optional code signing. norvane_sign_after_link(target description) runs
# tools/sign_exe.py right after the target is linked: it signs the program in
# place when the build's environment names a certificate (NORVANE_SIGN_PFX,
# NORVANE_SIGN_PASSWORD, optionally NORVANE_SIGN_TIMESTAMP_URL) and leaves it
# exactly as linked otherwise. The variables are read while the build runs,
# never at configure time, so none of them reaches the cache.
#
# Everything that carries a signed program (the payload archive, the setup's
# embedded copy) depends on its target and is made after this step.
function(norvane_sign_after_link target description)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/sign_exe.py
            --description ${description} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
