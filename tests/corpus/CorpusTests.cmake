# The corpus runs: one test per group of formats (PNG, the largest, in two
# halves), so that ctest runs them side by side. The sanitizer build reads
# every 4th file of a format (and every file with a row for its reading):
# the whole set takes it too long.
if(KFF_SANITIZE)
  set(kff_corpus_sample 4)
else()
  set(kff_corpus_sample 1)
endif()
# name:formats[:K/N, the Kth of N shares of the group's files]
set(kff_corpus_groups
  "png_1:png:1/2"
  "png_2:png:2/2"
  "jpeg:jpeg"
  "gif:gif"
  "tiff:tiff"
  "other:bmp,tga,pcx,ras,pnm,psd,iff,jp2,j2k")
foreach(group IN LISTS kff_corpus_groups)
  string(REPLACE ":" ";" parts "${group}")
  list(GET parts 0 name)
  list(GET parts 1 formats)
  set(shard 1/1)
  list(LENGTH parts count)
  if(count GREATER 2)
    list(GET parts 2 shard)
  endif()
  add_test(NAME corpus_${name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/run_corpus.py
      --decoder $<TARGET_FILE:kff_corpus_decode> --stb $<TARGET_FILE:kff_corpus_stb>
      --work ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name} --formats ${formats} --sample ${kff_corpus_sample}
      --shard ${shard} --summary ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name}.summary.tsv)
  # 77: a package or a peer is not installed; what could run agreed.
  set_tests_properties(corpus_${name} PROPERTIES TIMEOUT 1500 LABELS corpus SKIP_RETURN_CODE 77
    ENVIRONMENT "KFF_LANGUAGE_DIR=${PROJECT_SOURCE_DIR}/resources")
endforeach()
# The manifest lists what the packages install, and every row of the table names one of its files.
add_test(NAME corpus_manifest COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/collect.py --check)
set_tests_properties(corpus_manifest PROPERTIES LABELS corpus SKIP_RETURN_CODE 77)
