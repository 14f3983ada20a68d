# Run by CPack on its staging tree before it builds the package. The folders
# that CPack and the install create take the builder's umask; a package's
# folders are 0755 whatever it was. Files get their modes from the install.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}"
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
