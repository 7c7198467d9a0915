#!/usr/bin/env python3
"""Writes a whisper.cpp model file (ggml format) with random weights.

The file has the layout whisper.cpp's loader reads: magic, hyper-parameters,
mel filters, vocabulary, then every tensor the model needs. The weights are
random but finite, so recognition runs end to end and produces nonsense.

  write_test_model.py OUT [--size tiny|base] [--mels 80|128] [--vocab N] [--quantize q8_0|q5_1]

"tiny" is a minimal model for tests; "base" has the dimensions of
ggml-base.en.bin, for benchmarks. --mels 128 and --vocab 51866 give
large-v3's mel bands and multilingual vocabulary. --quantize lays the
matrices out as a quantized model's, with random bytes for their blocks: a
file for checking the layout, not for recognition.
"""
import argparse
import random
import struct

SIZES = {
    # n_audio_state, n_audio_head, n_audio_layer, n_text_state, n_text_head, n_text_layer
    "tiny": (64, 2, 1, 64, 2, 1),
    "base": (512, 8, 6, 512, 8, 6),
}
N_VOCAB = 51864  # English-only vocabulary: the special tokens sit at fixed ids above 50255
N_TEXT_TOKENS = 50256
N_AUDIO_CTX = 1500  # 30 s of audio after the encoder's stride-2 convolution
N_TEXT_CTX = 448
N_MELS = 80
N_FFT = 201
F32, F16 = 0, 1
FTYPE_F16 = 1

POOL_SIZE = 1 << 16
rng = random.Random(1234)
POOLS = {
    F32: struct.pack(f"<{POOL_SIZE}f", *(rng.uniform(-0.05, 0.05) for _ in range(POOL_SIZE))),
    F16: struct.pack(f"<{POOL_SIZE}e", *(rng.uniform(-0.05, 0.05) for _ in range(POOL_SIZE))),
}
BYTES = {F32: 4, F16: 2}
# Tensor type, bytes per block of 32 values, and the file's ftype.
QUANTIZED = {"q8_0": (8, 34, 7), "q5_1": (7, 24, 9)}
QUANTIZATION_VERSION = 2


def token_text(i):
    # Printable ASCII first (id 0 is the " " token that whisper.cpp looks up),
    # then words, so that any decoded text is valid UTF-8.
    return chr(32 + i) if i < 95 else f" w{i}"


def write_random(out, ttype, count, seed):
    """Writes count random values, drawn from a repeating pool of values."""
    pool = POOLS[ttype]
    remaining = count * BYTES[ttype]
    start = (seed * 7919 * BYTES[ttype]) % len(pool)
    out.write(pool[start:start + remaining])
    remaining -= min(remaining, len(pool) - start)
    while remaining > 0:
        piece = pool[:remaining]
        out.write(piece)
        remaining -= len(piece)


def tensors(a_state, a_layer, t_state, t_layer, n_mels, n_vocab):
    """(name, ttype, ne) for every tensor, ne in ggml order (fastest first)."""
    yield "encoder.positional_embedding", F32, (a_state, N_AUDIO_CTX)
    yield "encoder.conv1.weight", F16, (3, n_mels, a_state)
    yield "encoder.conv1.bias", F32, (1, a_state)
    yield "encoder.conv2.weight", F16, (3, a_state, a_state)
    yield "encoder.conv2.bias", F32, (1, a_state)
    yield "encoder.ln_post.weight", F32, (a_state,)
    yield "encoder.ln_post.bias", F32, (a_state,)
    for i in range(a_layer):
        yield from block(f"encoder.blocks.{i}", a_state, ["attn"])
    yield "decoder.positional_embedding", F32, (t_state, N_TEXT_CTX)
    yield "decoder.token_embedding.weight", F16, (t_state, n_vocab)
    yield "decoder.ln.weight", F32, (t_state,)
    yield "decoder.ln.bias", F32, (t_state,)
    for i in range(t_layer):
        yield from block(f"decoder.blocks.{i}", t_state, ["attn", "cross_attn"])


def block(prefix, state, attentions):
    yield f"{prefix}.mlp_ln.weight", F32, (state,)
    yield f"{prefix}.mlp_ln.bias", F32, (state,)
    yield f"{prefix}.mlp.0.weight", F16, (state, 4 * state)
    yield f"{prefix}.mlp.0.bias", F32, (4 * state,)
    yield f"{prefix}.mlp.2.weight", F16, (4 * state, state)
    yield f"{prefix}.mlp.2.bias", F32, (state,)
    for attn in attentions:
        yield f"{prefix}.{attn}_ln.weight", F32, (state,)
        yield f"{prefix}.{attn}_ln.bias", F32, (state,)
        for part in ["query", "key", "value", "out"]:
            yield f"{prefix}.{attn}.{part}.weight", F16, (state, state)
            if part != "key":
                yield f"{prefix}.{attn}.{part}.bias", F32, (state,)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", choices=SIZES, default="tiny")
    parser.add_argument("--mels", type=int, choices=[80, 128], default=N_MELS)
    parser.add_argument("--vocab", type=int, default=N_VOCAB)
    parser.add_argument("--quantize", choices=QUANTIZED)
    args = parser.parse_args()
    ftype = QUANTIZATION_VERSION * 1000 + QUANTIZED[args.quantize][2] if args.quantize else FTYPE_F16
    a_state, a_head, a_layer, t_state, t_head, t_layer = SIZES[args.size]

    with open(args.out, "wb") as out:
        out.write(struct.pack("<I", 0x67676D6C))
        out.write(struct.pack("<11i", args.vocab, N_AUDIO_CTX, a_state, a_head, a_layer,
                              N_TEXT_CTX, t_state, t_head, t_layer, args.mels, ftype))
        out.write(struct.pack("<2i", args.mels, N_FFT))
        out.write(struct.pack(f"<{args.mels * N_FFT}f",
                              *(1.0 if f // 2 == m else 0.0 for m in range(args.mels) for f in range(N_FFT))))
        out.write(struct.pack("<i", N_TEXT_TOKENS))
        for i in range(N_TEXT_TOKENS):
            text = token_text(i).encode()
            out.write(struct.pack("<I", len(text)) + text)
        for seed, (name, ttype, ne) in enumerate(tensors(a_state, a_layer, t_state, t_layer, args.mels, args.vocab)):
            encoded = name.encode()
            # Like whisper.cpp's quantizer: the matrices, not the convolutions.
            quantized = args.quantize and ttype == F16 and len(ne) == 2
            file_type = QUANTIZED[args.quantize][0] if quantized else ttype
            out.write(struct.pack(f"<3i{len(ne)}i", len(ne), len(encoded), file_type, *ne) + encoded)
            count = 1
            for n in ne:
                count *= n
            if quantized:
                write_random(out, F16, count // 32 * QUANTIZED[args.quantize][1] // BYTES[F16], seed)
            elif name.endswith("ln.weight") or name.endswith("ln_post.weight"):
                out.write(struct.pack(f"<{count}f", *([1.0] * count)))
            else:
                write_random(out, ttype, count, seed)


if __name__ == "__main__":
    main()
