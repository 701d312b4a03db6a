# The sources of the photo of a file run, shared by the application and the photo's fuzz target.
set(zo_photo_sources
  block_encoder.cpp
  file_io.cpp
  file_replace.cpp
  interrupted_save.cpp
  kept_copy.cpp
  maker_note.cpp
  save_mark.cpp
  stored_directories.cpp
  stored_entries.cpp
  tiff_codecs.cpp
  tiff_file.cpp
  tiff_handles.cpp
  tiff_read.cpp
  tiff_write.cpp
  worker_threads.cpp
)
