# The build's platform differences; the program's own live in catalogue/platform.h.
