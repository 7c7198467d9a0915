"""What both Whisper converters share: the ggml file whisper.cpp's loader reads.

The layout is that of whisper.cpp's own converters: magic, hyper-parameters,
the mel filter bank, the byte-level vocabulary up to <|endoftext|> (the
loader adds the special tokens itself), then every tensor under the names
the loader looks up, in PyTorch's row-major shape.
"""
import struct

import numpy as np

GGML_MAGIC = 0x67676D6C
SAMPLE_RATE = 16000
N_FFT = 400
N_MELS = 80
GGML_F32, GGML_F16 = 0, 1
FTYPE_F16 = 1


def hz_to_slaney_mel(hz):
    hz = np.asanyarray(hz, dtype=np.float64)
    linear = hz / (200.0 / 3)
    log_part = 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(hz >= 1000.0, log_part, linear)


def slaney_mel_to_hz(mel):
    mel = np.asanyarray(mel, dtype=np.float64)
    linear = mel * (200.0 / 3)
    log_part = 1000.0 * np.exp((np.log(6.4) / 27.0) * (mel - 15.0))
    return np.where(mel >= 15.0, log_part, linear)


def mel_filters(n_mels=N_MELS, n_fft=N_FFT, sample_rate=SAMPLE_RATE):
    """Triangular filters on the Slaney mel scale with Slaney (area) norm:
    n_mels rows of n_fft // 2 + 1 FFT bins, as Whisper was trained with."""
    fft_freqs = np.linspace(0, sample_rate / 2, n_fft // 2 + 1)
    mel_points = np.linspace(hz_to_slaney_mel(0.0), hz_to_slaney_mel(sample_rate / 2), n_mels + 2)
    hz_points = slaney_mel_to_hz(mel_points)
    widths = np.diff(hz_points)
    ramps = hz_points[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, len(fft_freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / widths[i]
        upper = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (hz_points[2:n_mels + 2] - hz_points[:n_mels]))[:, None]
    return weights.astype(np.float32)


def byte_decoder():
    """GPT-2's byte-level alphabet: each vocabulary character stands for one byte."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    chars = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            chars.append(256 + extra)
            extra += 1
    return {chr(c): b for b, c in zip(printable, chars)}


def token_bytes(entries):
    """Vocabulary entries in the byte-level alphabet, as the bytes they stand for."""
    decoder = byte_decoder()
    return [bytes(decoder[c] for c in entry) for entry in entries]


def ggml_type(name, array):
    # whisper.cpp keeps vectors, convolution biases and positional embeddings in float32.
    if array.ndim < 2 or name.endswith("conv1.bias") or name.endswith("conv2.bias") or \
            name.endswith("positional_embedding"):
        return GGML_F32
    return GGML_F16


def write_model(out_path, params, tokens, tensors):
    """params: n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
    n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels (the file's
    ftype, f16, is added); tokens: the ordinary tokens as bytes; tensors:
    name -> array in whisper.cpp's naming."""
    filters = mel_filters(n_mels=params[9])
    with open(out_path, "wb") as out:
        out.write(struct.pack("<I11i", GGML_MAGIC, *params, FTYPE_F16))
        out.write(struct.pack("<2i", *filters.shape))
        out.write(filters.astype("<f4").tobytes())
        out.write(struct.pack("<i", len(tokens)))
        for token in tokens:
            out.write(struct.pack("<I", len(token)) + token)
        for name, array in tensors.items():
            ttype = ggml_type(name, array)
            data = np.ascontiguousarray(array, dtype="<f4" if ttype == GGML_F32 else "<f2")
            encoded = name.encode()
            out.write(struct.pack(f"<3i{data.ndim}i", data.ndim, len(encoded), ttype, *reversed(data.shape)))
            out.write(encoded)
            out.write(data.tobytes())
