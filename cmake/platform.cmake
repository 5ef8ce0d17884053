# The build's platform differences; the program's own live in catalogue/platform.h.

# Turns the program's executable target into what the platform expects of a desktop program.
function(tavrelle_platform_executable target)
endfunction()
