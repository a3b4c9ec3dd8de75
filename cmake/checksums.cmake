# Writes DIR/SHA256SUMS for the files FILES of DIR, in the form sha256sum
# --check reads: the hash, two spaces, the file name.
#   cmake -DDIR=<dir> -DFILES=<a,b> -P checksums.cmake
string(REPLACE "," ";" _files "${FILES}")
set(_sums "")
foreach(_file IN LISTS _files)
  file(SHA256 "${DIR}/${_file}" _hash)
  string(APPEND _sums "${_hash}  ${_file}\n")
endforeach()
file(WRITE "${DIR}/SHA256SUMS" "${_sums}")
