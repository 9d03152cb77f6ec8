; What GIMP's batch reader finds in PSD files, for the layered-conversion
; tests: per file the canvas, the guides and per layer (top first) its name,
; visibility, opacity in percent, lock-alpha, mode and mask, and its pixels
; as they lie on the canvas: each layer is pasted at its place into a band of
; one strip image, saved once as the PNG `kff-strip` (psd_summary.py --strip
; turns each band into the digest of the layer on the canvas). Each line goes
; out as a message "kff| " + line; the caller defines `kff-files` and
; `kff-strip` before loading this.
(define kff-band-rows 64)
(define kff-strip-image (car (gimp-image-new 64 (* kff-band-rows 256) RGB)))
(define kff-strip-layer
  (car (gimp-layer-new kff-strip-image 64 (* kff-band-rows 256) RGBA-IMAGE "strip" 100 LAYER-MODE-NORMAL)))
(gimp-image-insert-layer kff-strip-image kff-strip-layer 0 0)
(gimp-drawable-fill kff-strip-layer FILL-TRANSPARENT)
(define kff-band 0)

; The layer's pixels at its place in the next band; the band's first row.
(define (kff-paste layer)
  (let* ((offsets (gimp-drawable-offsets layer))
         (top (* kff-band kff-band-rows)))
    (gimp-edit-copy layer)
    (let ((floating (car (gimp-edit-paste kff-strip-layer FALSE))))
      (gimp-layer-set-offsets floating (car offsets) (+ top (cadr offsets)))
      (gimp-floating-sel-anchor floating))
    (set! kff-band (+ kff-band 1))
    top))

(define (kff-say text) (gimp-message (string-append "kff| " text)))

(define (kff-guides image)
  (let loop ((guide (car (gimp-image-find-next-guide image 0))) (text ""))
    (if (= guide 0)
        text
        (loop (car (gimp-image-find-next-guide image guide))
              (string-append text " " (number->string (car (gimp-image-get-guide-position image guide)))
                             (if (= (car (gimp-image-get-guide-orientation image guide)) ORIENTATION-VERTICAL)
                                 "v" "h"))))))

(define (kff-describe file)
  (let* ((image (car (file-psd-load RUN-NONINTERACTIVE file file)))
         (layers (vector->list (cadr (gimp-image-get-layers image))))
         (width (number->string (car (gimp-image-width image))))
         (height (number->string (car (gimp-image-height image))))
         (n 0))
    (kff-say (string-append "file " file))
    (kff-say (string-append "size " width " " height))
    (kff-say (string-append "guides" (kff-guides image)))
    (for-each
     (lambda (layer)
       (let ((prefix (string-append "layer" (number->string n) ".")))
         (kff-say (string-append prefix "name " (car (gimp-item-get-name layer))))
         (kff-say (string-append prefix "visible " (number->string (car (gimp-item-get-visible layer)))))
         (kff-say (string-append prefix "opacity " (number->string (inexact->exact (round (car (gimp-layer-get-opacity layer)))))))
         (kff-say (string-append prefix "lock " (number->string (car (gimp-layer-get-lock-alpha layer)))))
         (kff-say (string-append prefix "mode " (number->string (car (gimp-layer-get-mode layer)))))
         (kff-say (string-append prefix "mask " (if (= (car (gimp-layer-get-mask layer)) -1) "0" "1")))
         (if (> (car (gimp-drawable-width layer)) 0)
             (kff-say (string-append prefix "pixels " (number->string (kff-paste layer)) " " width " " height)))
         (set! n (+ n 1))))
     layers)
    (gimp-image-delete image)))

(for-each kff-describe kff-files)
(file-png-save2 RUN-NONINTERACTIVE kff-strip-image kff-strip-layer kff-strip kff-strip 0 9 0 0 0 0 0 0 0)
(gimp-quit 0)
