# The headers a host compiles against, installed under include/KelmFileFormats
# with their folders. Everything else is the library's own. A header listed
# here includes only headers listed here; every function it declares without
# defining is marked KFF_API, and every symbol the library exports is declared
# by one of them (the install test checks all three).
#
# A codec puts its host-facing entry points, and nothing else, in
# <folder>/<Format>Codec.h (raster/png/PngCodec.h), each marked KFF_API,
# includes that header from its reader and writer headers, lists it here and
# in the umbrella header, and allows the names in tests/exports/<format>.txt.
set(KFF_UMBRELLA_HEADER include/KelmFileFormats.h)
set(KFF_PUBLIC_HEADERS
  platform/colormgr/ColorManager.h
  platform/errors/QuorErrors.h
  platform/gdi/KffHandles.h
  platform/language/ConnectLanguage.h
  platform/memory/QMemory.h
  platform/mfc/CString.h
  platform/mfc/Rect.h
  platform/mfc/Time.h
  platform/progress/StatusControl.h
  platform/windows/WinTypes.h
  pixel/ColorRef.h
  pixel/DibIterator.h
  pixel/GetUsedRect.h
  pixel/PixelFormat.h
  pixel/RowConvertTypes.h
  pixel/RowIterator.h
  framework/pixels/CMYKImages.h
  framework/pixels/Crc32.h
  framework/pixels/DibAttributes.h
  framework/files/FileDiskBuffered.h
  framework/identify/FileFormats.h
  framework/host/FileRequest.h
  framework/identify/FormatDescriptions.h
  framework/host/ImageRecords.h
  framework/identify/ModuleInterface.h
  framework/pixels/OrderedDither.h
  framework/files/QFile.h
  framework/files/QFileDisk.h
  framework/files/QFileMemory.h
  framework/identify/UnknownImpl.h
  framework/host/WmfSize.h
  imagegear/ImageGearCodec.h
  imagegear/JpgCodec.h
  metadata/CExif.h
  metadata/ExifPrimary.h
  metadata/MetadataItemList.h
  metadata/ExifRecords.h
  metadata/MetadataUpdate.h
  interchange/brush/BrushCodec.h
  interchange/grd/GrdCodec.h
  interchange/psd/PsdCodec.h
  native/LmdCodec.h
  raster/bmp/BmpCodec.h
  raster/cisrle/CisRleCodec.h
  raster/cut/CutCodec.h
  raster/iff/IffCodec.h
  raster/img/ImgCodec.h
  raster/kdc/KdcCodec.h
  raster/mac/MacCodec.h
  raster/msp/MspCodec.h
  raster/pcd/PcdCodec.h
  raster/pic/PicCodec.h
  raster/pict/PictCodec.h
  raster/png/PngCodec.h
  raster/raw/RawCodec.h
  raster/sct/SctCodec.h
  raster/sel/SelCodec.h
  vector/cgm/CgmCodec.h
  vector/common/MetaDibCodec.h
  vector/eps/EpsCodec.h
  vector/lpic/LpicCodec.h
  vector/metafile/MetafileCodec.h
  vector/wpg/WpgCodec.h)
