#!/usr/bin/python3
"""Converts a small Llama model in Hugging Face's layout into a GGUF file, with
llama.cpp's own gguf-py.

  llama_hf_to_gguf.py GGUF_PY_DIR MODEL_DIR OUT REPOSITORY

Test and benchmark tooling. llama.cpp's convert_hf_to_gguf.py needs PyTorch
and transformers; this does the same with numpy and PyYAML for the one kind of
model the tests use: LlamaForCausalLM in bfloat16 safetensors with tied
embeddings, a GPT-2 byte-level BPE tokenizer that splits digits one by one
(llama.cpp's "smollm" pre-tokenizer) and a chat template. MODEL_DIR holds
config.json, model.safetensors, tokenizer.json, tokenizer_config.json and
README.md (for the licence). The matrices stay bfloat16 and the norms become
float32, as convert_hf_to_gguf.py writes them; llama-quantize makes the
smaller types. REPOSITORY (owner/name on Hugging Face) names the model.
"""
import json
import re
import struct
import sys
from pathlib import Path

import numpy as np
import yaml

# The pre-tokenizer of SmolLM's tokenizer.json, which llama.cpp knows as "smollm".
SMOLLM_PRE_TOKENIZER = {"type": "Sequence", "pretokenizers": [
    {"type": "Digits", "individual_digits": True},
    {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True}]}


def read_safetensors(path):
    """name: (dtype, shape, raw little-endian data) of every tensor, read lazily."""
    with open(path, "rb") as f:
        (length,) = struct.unpack("<Q", f.read(8))
        header = json.loads(f.read(length))
    data = np.memmap(path, dtype=np.uint8, mode="r", offset=8 + length)
    header.pop("__metadata__", None)
    return {name: (entry["dtype"], entry["shape"], data[entry["data_offsets"][0]:entry["data_offsets"][1]])
            for name, entry in header.items()}


def check_supported(config, tokenizer):
    problems = []
    if config.get("architectures") != ["LlamaForCausalLM"]:
        problems.append(f"architecture {config.get('architectures')}")
    if not config.get("tie_word_embeddings"):
        problems.append("separate output embeddings")
    if config.get("rope_scaling"):
        problems.append("RoPE scaling")
    if tokenizer["model"]["type"] != "BPE" or tokenizer.get("pre_tokenizer") != SMOLLM_PRE_TOKENIZER:
        problems.append("a tokenizer other than SmolLM's byte-level BPE")
    if problems:
        sys.exit("llama_hf_to_gguf: not supported: " + ", ".join(problems))


def model_card(model_dir):
    """The YAML front matter of the repository's README.md, where its licence and languages are."""
    readme = model_dir / "README.md"
    text = readme.read_text() if readme.exists() else ""
    match = re.match(r"---\n(.*?)\n---\n", text, re.S)
    return (yaml.safe_load(match.group(1)) or {}) if match else {}


def add_metadata(writer, gguf, model_dir, config, repository):
    organization, _, name = repository.partition("/")
    match = re.match(r"(.+?)-(\d+(?:\.\d+)?[MB])(?:-(.+))?$", name)
    basename, size, finetune = match.groups() if match else (name, None, None)
    writer.add_type(gguf.GGUFType.MODEL)
    writer.add_name(name.replace("-", " "))
    writer.add_organization(organization)
    writer.add_basename(basename)
    if finetune:
        writer.add_finetune(finetune)
    if size:
        writer.add_size_label(size)
    writer.add_source_url(f"https://huggingface.co/{repository}")
    card = model_card(model_dir)
    if "license" in card:
        writer.add_license(card["license"])
    if "language" in card:
        writer.add_languages(card["language"])
    writer.add_block_count(config["num_hidden_layers"])
    writer.add_context_length(config["max_position_embeddings"])
    writer.add_embedding_length(config["hidden_size"])
    writer.add_feed_forward_length(config["intermediate_size"])
    writer.add_head_count(config["num_attention_heads"])
    writer.add_head_count_kv(config["num_key_value_heads"])
    writer.add_rope_freq_base(config["rope_theta"])
    writer.add_layer_norm_rms_eps(config["rms_norm_eps"])
    writer.add_file_type(gguf.LlamaFileType.MOSTLY_BF16)
    writer.add_vocab_size(config["vocab_size"])
    writer.add_rope_dimension_count(config.get("head_dim") or config["hidden_size"] // config["num_attention_heads"])


def add_vocabulary(writer, gguf, model_dir, config, tokenizer):
    tokenizer_config = json.loads((model_dir / "tokenizer_config.json").read_text())
    writer.add_add_space_prefix(tokenizer_config.get("add_prefix_space", False))
    # As convert_hf_to_gguf.py: SmolLM's (and Granite's) 49152-token
    # vocabularies start a prompt without a BOS token.
    writer.add_add_bos_token(False)
    vocab = tokenizer["model"]["vocab"]
    by_id = {token_id: token for token, token_id in vocab.items()}
    special = {added["id"] for added in tokenizer["added_tokens"] if added["special"]}
    size = config["vocab_size"]
    tokens = [by_id.get(i, f"[PAD{i}]") for i in range(size)]
    types = [gguf.TokenType.UNUSED if i not in by_id else
             gguf.TokenType.CONTROL if i in special else gguf.TokenType.NORMAL for i in range(size)]
    writer.add_tokenizer_model("gpt2")
    writer.add_tokenizer_pre("smollm")
    writer.add_token_list(tokens)
    writer.add_token_types(types)
    gguf.SpecialVocab(model_dir, load_merges=True, n_vocab=size).add_to_gguf(writer, quiet=True)


def unpermute_rows(rows, heads):
    """Hugging Face keeps the two halves of each head's rotary pairs apart;
    llama.cpp's RoPE wants each pair side by side (convert_hf_to_gguf.py's permute)."""
    return (rows.reshape(heads, 2, rows.shape[0] // heads // 2, *rows.shape[1:])
            .swapaxes(1, 2).reshape(rows.shape))


def gguf_tensor(name, dtype, shape, raw, config):
    if dtype != "BF16":
        sys.exit(f"llama_hf_to_gguf: {name} is {dtype}, not BF16")
    values = raw.view(np.uint16).reshape(shape)
    if name.endswith("self_attn.q_proj.weight"):
        values = unpermute_rows(values, config["num_attention_heads"])
    elif name.endswith("self_attn.k_proj.weight"):
        values = unpermute_rows(values, config["num_key_value_heads"])
    if len(shape) == 1:
        # bfloat16 is the top half of a float32.
        return (values.astype(np.uint32) << 16).view(np.float32), None
    return np.ascontiguousarray(values), "BF16"


def convert(gguf, model_dir, out, repository):
    model_dir = Path(model_dir)
    config = json.loads((model_dir / "config.json").read_text())
    tokenizer = json.loads((model_dir / "tokenizer.json").read_text())
    check_supported(config, tokenizer)
    writer = gguf.GGUFWriter(str(out), "llama")
    add_metadata(writer, gguf, model_dir, config, repository)
    add_vocabulary(writer, gguf, model_dir, config, tokenizer)
    names = gguf.get_tensor_name_map(gguf.MODEL_ARCH.LLAMA, config["num_hidden_layers"])
    for name, (dtype, shape, raw) in sorted(read_safetensors(model_dir / "model.safetensors").items()):
        target = names.get_name(name, try_suffixes=(".weight",))
        if target is None:
            sys.exit(f"llama_hf_to_gguf: no GGUF name for {name}")
        values, raw_type = gguf_tensor(name, dtype, shape, raw, config)
        writer.add_tensor(target, values, raw_dtype=raw_type and gguf.GGMLQuantizationType[raw_type])
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: llama_hf_to_gguf.py GGUF_PY_DIR MODEL_DIR OUT REPOSITORY")
    sys.path.insert(0, sys.argv[1])
    import gguf
    convert(gguf, sys.argv[2], sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    main()
